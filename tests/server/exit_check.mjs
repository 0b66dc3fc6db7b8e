// After a server process of a test has stopped: it must have exited with status 0 and written no
// sanitizer report, or the test fails (the Node fixtures' side of exit_check.h).
const MARKS = ['ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'runtime error: ', 'WARNING: ThreadSanitizer',
               'ERROR: UndefinedBehaviorSanitizer'];

// The first line of a sanitizer report in `text`, or ''.
export function sanitizerReport(text) {
  for (const line of text.split('\n')) if (MARKS.some((m) => line.includes(m))) return line;
  return '';
}

// Passes what `child` writes to standard error on to ours and keeps its last 64 KiB for the check.
export function keepStderr(child) {
  let kept = '';
  child.stderr.on('data', (d) => {
    process.stderr.write(d);
    kept = (kept + d.toString()).slice(-65536);
  });
  return () => kept;
}

// Stops `child` (SIGTERM, and a second one after two seconds, as the room service drains its
// running matches on the first; SIGKILL after `ms`) and resolves with '' when it ended cleanly, or with
// what was wrong: its status, the signal that ended it, the sanitizer's first line.
export function stopAndCheck(child, what, stderrText = () => '', ms = 15000) {
  return new Promise((resolve) => {
    const verdict = (code, signal) => {
      const report = sanitizerReport(stderrText());
      if (code === 0 && !report) return resolve('');
      const how = code === null ? `was ended by ${signal}` : `exited with status ${code}`;
      resolve(`${what} ${how}${report ? `; sanitizer: ${report}` : ''}`);
    };
    if (child.exitCode !== null || child.signalCode !== null) return verdict(child.exitCode, child.signalCode);
    const timer = setTimeout(() => child.kill('SIGKILL'), ms);
    const again = setTimeout(() => child.kill('SIGTERM'), 2000);
    child.once('exit', (code, signal) => { clearTimeout(timer); clearTimeout(again); verdict(code, signal); });
    child.kill('SIGTERM');
  });
}
