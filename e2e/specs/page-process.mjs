// A window whose page process dies is never left empty: the page comes back in a new
// process on the section and the task that were open, and a second death within a minute
// shows a message with a button that loads the page again. The page process is ended as
// a crash ends it, by SIGKILL to the program's WebKitWebProcess child.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { darkShot, shot } from '../lib/shots.mjs';
import { XInput } from '../lib/xinput.mjs';

let program;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);
const SIZES = [[900, 600], [1440, 900]];
const TITLE = 'Отчёт за квартал';


// Ends the page processes, then drives the page again through a new session once the
// window has loaded a page (the driver's session ended with the process).
async function killPageProcesses() {
  const pids = program.webProcesses();
  assert(pids.length > 0, 'the program has a page process');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  await waitFor(() => pids.every((pid) => !program.webProcesses().includes(pid)), 'the page process is gone');
  await waitFor(async () => {
    try {
      await program.reconnect();
      return (await exec(() => document.readyState)) === 'complete';
    } catch {
      return false;
    }
  }, 'a new session on the window\'s page', 20000, 250);
  return pids;
}

// The page as the driver finds it, null while it cannot be read (the process being gone).
const pageState = () => exec(() => ({
  section: document.querySelector('main.main')?.getAttribute('data-section') ?? null,
  task: document.querySelector('aside.panel input[aria-label="Название задачи"]')?.value ?? null,
  message: document.querySelector('main[role="alert"] h1')?.textContent ?? null,
  button: document.querySelector('main[role="alert"] button')?.textContent ?? null,
  theme: document.documentElement.getAttribute('data-theme'),
})).catch(() => null);

const shots = async (name) => {
  for (const [w, h] of SIZES) {
    await program.resize([w, h]);
    await shot(program.browser, `page-process-${name}-${w}x${h}`);
    await darkShot(program.browser, `page-process-${name}-${w}x${h}-dark`);
  }
};

test('a page whose process dies comes back where it was, and a second death shows a message that reloads', async () => {
  program = await new Program().start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"]')), 'the sidebar renders', 15000);
  await program.resize(SIZES[0]);
  const task = await program.createTask(TITLE);
  await program.goTo('Задачи');
  await waitFor(() => exec((t) => {
    const row = [...document.querySelectorAll('.list .tr')].find((r) => r.querySelector('.tr-name')?.textContent === t);
    row?.click();
    return document.querySelector('aside.panel input[aria-label="Название задачи"]')?.value === t;
  }, TITLE), 'the panel opens on the task');
  // The view memory is written a moment after the last change: the page dies once it is.
  await waitFor(async () => {
    const stored = JSON.parse((await program.call('settings_get', { key: 'view.memory' })) ?? '{}');
    return stored['shell.section'] === 'tasks' && stored['shell.task'] === task.id;
  }, 'the view memory holds the section and the open task');

  const first = await killPageProcesses();
  console.log(`     ended the page process ${first.join(', ')}`);
  let seen = null;
  const back = await waitFor(async () => {
    seen = await pageState();
    return seen?.section === 'tasks' && seen.task === TITLE && seen;
  }, 'the page comes back on «Задачи» with the task open', 20000).catch((error) => {
    throw new Error(`${error.message}; the page stood at ${JSON.stringify(seen)}`);
  });
  assertEqual([back.section, back.task, back.message], ['tasks', TITLE, null], 'the page as it was');
  await shots('reloaded');

  const second = await killPageProcesses();
  assert(second.every((pid) => !first.includes(pid)), `the page came back in a new process: ${first} then ${second}`);
  const told = await waitFor(async () => {
    const state = await pageState();
    return state?.message && state;
  }, 'the window says its page ended', 20000);
  assertEqual([told.message, told.button], ['Окно перестало отвечать', 'Перезагрузить'], 'the message and its button');
  await shots('ended-twice');
  // Drawn, not an empty window: the message's text has a colour apart from its ground.
  const look = await exec(() => {
    const h1 = document.querySelector('main[role="alert"] h1');
    return { ink: getComputedStyle(h1).color, ground: getComputedStyle(document.body).backgroundColor, height: h1.getBoundingClientRect().height };
  });
  assert(look.ink !== look.ground && look.height > 0, `the message is drawn: ${JSON.stringify(look)}`);

  // The button, pressed as a person does, loads the page again where it was.
  const x = await new XInput(program).attach();
  x.click(await x.pointOf('main[role="alert"] button'));
  await waitFor(async () => {
    seen = await pageState();
    return seen?.section === 'tasks' && seen.task === TITLE;
  }, 'the button loads the page again on «Задачи» with the task open', 20000).catch((error) => {
    throw new Error(`${error.message}; the page stood at ${JSON.stringify(seen)}`);
  });
}, { timeoutMs: 150000 });
