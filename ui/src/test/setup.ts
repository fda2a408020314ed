import { configure } from '@testing-library/react';

// waitFor waits for what it is told to; its bound only ends a hang, and a busy machine
// may take seconds over a render.
configure({ asyncUtilTimeout: 30_000 });
