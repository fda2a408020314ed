import { configure } from '@testing-library/react';

// waitFor waits for what it is told to; its bound only ends a hang, and a busy machine
// may take seconds over a render.
configure({ asyncUtilTimeout: 30_000 });

// Failures the page gets over are told at debug level (log.ts); tests provoke many of them
// on purpose, and a test that looks at them spies on console.debug.
console.debug = () => {};
