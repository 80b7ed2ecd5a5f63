// What the processes a test drives are doing when it timed out: the top frames of each
// thread of the program, its page processes and its driver, as gdb sees them. A test that
// waits forever on a process that hangs (a deadlock, a lost answer) then shows where.
import { execFileSync } from 'node:child_process';

const WATCHED = /^(plavo|WebKitWebProces|WebKitNetworkPr|WebKitWebDriver)$/;
const FRAMES = 6;

function run(file, args, timeout) {
  try {
    return execFileSync(file, args, { encoding: 'utf8', timeout, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (error) {
    return error.stdout ?? '';
  }
}

// Every process below this one, with its name.
function descendants() {
  const children = new Map();
  for (const line of run('ps', ['-e', '-o', 'pid=,ppid=,comm='], 5000).split('\n')) {
    const [pid, ppid, ...comm] = line.trim().split(/\s+/);
    if (!pid) continue;
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push({ pid, comm: comm.join(' ') });
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.push(child);
      walk(child.pid);
    }
  };
  walk(String(process.pid));
  return found;
}

// One line per thread: its name and its top frames' functions, innermost first.
function threadsOf(pid) {
  const out = run('gdb', ['-batch', '-nx', '-p', pid, '-ex', `thread apply all bt ${FRAMES}`], 30000);
  const lines = [];
  let current = null;
  for (const line of out.split('\n')) {
    const thread = /^Thread \d+ \(Thread 0x[0-9a-f]+ \(LWP (\d+)\) "([^"]*)"\)/.exec(line);
    if (thread) {
      current = { name: `${thread[2]} ${thread[1]}`, frames: [] };
      lines.push(current);
      continue;
    }
    const frame = /^#\d+\s+(?:0x[0-9a-f]+ in )?([^\s(]+)/.exec(line);
    if (frame && current) current.frames.push(frame[1]);
  }
  return lines.map((t) => `${t.name}: ${t.frames.join(' < ')}`);
}

// The stacks as lines to print; none where gdb is missing.
export function stacksOfDriven() {
  if (!run('sh', ['-c', 'command -v gdb'], 5000).trim()) return [];
  const lines = [];
  for (const { pid, comm } of descendants().filter((p) => WATCHED.test(p.comm))) {
    lines.push(`${comm} ${pid}:`, ...threadsOf(pid).map((l) => `  ${l}`));
  }
  return lines;
}
