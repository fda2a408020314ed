// Runs the unit tests. Vitest gives a worker a fixed minute to start; on a machine busy
// enough to exceed it, the files whose worker never started have not run, which is no
// test's failure: those files alone run once more, with one worker. Any test that fails
// fails the run.
import { spawn } from 'node:child_process';

function vitest(args) {
  return new Promise((resolve) => {
    const child = spawn('npx', ['vitest', 'run', ...args], { stdio: ['inherit', 'pipe', 'pipe'] });
    let text = '';
    const keep = (out) => (chunk) => {
      out.write(chunk);
      text += chunk.toString();
    };
    child.stdout.on('data', keep(process.stdout));
    child.stderr.on('data', keep(process.stderr));
    child.on('close', (code, signal) => resolve({ code: code ?? (signal ? 1 : 0), text }));
  });
}

// The test files whose worker failed to start, if that is all that went wrong.
function unstarted(text) {
  const files = [...text.matchAll(/Failed to start \w+ worker for test files (.+?)\.\s*$/gm)].flatMap((m) =>
    m[1].split(/,\s*/),
  );
  const failedTests = /^\s*(Test Files|Tests)\s+.*\bfailed\b/m.test(text);
  const errors = Number(/^\s*Errors\s+(\d+) error/m.exec(text)?.[1] ?? 0);
  if (files.length === 0 || failedTests || errors !== files.length) return null;
  return files;
}

const first = await vitest(process.argv.slice(2));
let code = first.code;
if (code !== 0) {
  const files = unstarted(first.text);
  if (files) {
    console.log(`\n== vitest: ${files.length} file(s) whose worker did not start in time run again`);
    code = (await vitest(['--maxWorkers=1', ...files])).code;
  }
}
process.exit(code);
