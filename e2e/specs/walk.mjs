// A walk through the whole program: every sidebar section and every settings block opens
// without trouble (no console or uncaught error, no refused command, no alert, the shell
// still standing), first on a fresh data folder, then on one holding a little of every
// kind of data, each in the light and in the dark theme, with a screenshot of each. One
// start per data folder; the theme is switched in Настройки between the two walks.
import { Program } from '../lib/program.mjs';
import { assert, assertEqual, cleanup, test, waitFor } from '../lib/harness.mjs';
import { formsOf } from '../lib/forms.mjs';
import { seedSamples } from '../lib/seed.mjs';
import { shot } from '../lib/shots.mjs';
import { DesktopSession } from '../lib/session.mjs';
import { pageTrouble, watchPage } from '../lib/watch.mjs';
import { SECTIONS } from '../lib/sections.mjs';


// The blocks of Настройки without an account and without a backup key, in their order.
const BLOCKS = [
  { title: 'Внешний вид', slug: 'appearance' },
  { title: 'Уведомления', slug: 'notifications' },
  { title: 'Аккаунт и синхронизация', slug: 'account' },
  { title: 'Резервные копии', slug: 'backups' },
  { title: 'Обновления', slug: 'updates' },
  { title: 'Режим разработчика', slug: 'developer' },
];

let session;
let program;
let forms;
let seeded;
cleanup(async () => {
  try { await program?.stop(); } catch { /* already gone */ }
  await session?.stop();
});

const exec = (fn, ...args) => program.browser.execute(fn, ...args);

// A new user's installation in a session of its own, so no account or key left in the
// shard's key store by an earlier check shows up here.
async function startOn(fill) {
  try { await program?.stop(); } catch { /* already gone */ }
  session ??= await new DesktopSession().start();
  program = new Program();
  Object.assign(program.env, session.env());
  forms = formsOf(program);
  if (fill) seeded = await seedSamples(program.dataDir);
  await program.start();
  await waitFor(() => exec(() => !!document.querySelector('nav[aria-label="Разделы"] .sb-item')), 'the sidebar renders', 15000);
  await watchPage(program.browser);
  const titles = await exec(() => [...document.querySelectorAll('nav[aria-label="Разделы"] .sb-label')].map((e) => e.textContent.trim()));
  assertEqual(SECTIONS.slice(0, 10).map((s) => s.title).filter((t) => !titles.includes(t)), [], 'every section is in the sidebar');
}

// What the open page shows: its section, the shell's sidebar, its alerts and its text.
const pageState = () => exec(() => {
  const main = document.querySelector('main');
  return {
    section: main?.dataset.section ?? null,
    sidebar: !!document.querySelector('nav[aria-label="Разделы"] .sb-item'),
    alerts: [...document.querySelectorAll('[role="alert"]')].map((e) => e.textContent.trim()),
    text: main?.innerText ?? '',
  };
});

async function assertNoTrouble(where) {
  const trouble = await pageTrouble(program.browser);
  assertEqual(trouble, [], `${where}: errors or refused commands`);
  const state = await pageState();
  assert(state.sidebar, `${where}: the sidebar is gone`);
  assertEqual(state.alerts, [], `${where}: alerts on the page`);
}

// Opens each section from the sidebar; `marks` names, per section, a text the seeded
// data puts on it. Then every settings block, scrolled to the top of the column.
async function walk(label, marks = {}) {
  for (const { id, title } of SECTIONS) {
    if (id === 'calendar') await program.goToCalendarToday();
    else await program.goTo(title);
    const mark = marks[id];
    await waitFor(async () => {
      const state = await pageState();
      return state.section === id && state.text.trim().length > 0 && (!mark || state.text.includes(mark));
    }, `${title} opens${mark ? ` showing «${mark}»` : ''}`, 15000);
    await shot(program.browser, `walk-${label}-${id}`);
    await assertNoTrouble(`${title} (${label})`);
  }

  // Настройки is open now.
  const headings = await exec(() => [...document.querySelectorAll('.stcol section h2')].map((h) => h.textContent.trim()));
  assertEqual(headings, BLOCKS.map((b) => b.title), `the settings blocks (${label})`);
  for (const { title, slug } of BLOCKS) {
    await forms.scrollTo(title);
    const text = await forms.block(title);
    assert(text.trim().length > title.length, `the block ${title} has a body (${label}): ${text}`);
    // The column scrolls the block to its top; the last blocks share the column's end.
    await shot(program.browser, `walk-${label}-settings-${slug}`);
    await assertNoTrouble(`the block ${title} (${label})`);
  }
}

async function turnDark() {
  await program.goTo('Настройки');
  await forms.scrollTo('Внешний вид');
  await forms.click('Тёмная');
  await waitFor(() => exec(() => document.documentElement.dataset.theme === 'dark'), 'the page turns dark');
  assertEqual(await program.call('settings_get', { key: 'appearance.theme' }), 'dark', 'the theme is stored');
  await exec(() => document.querySelector('main')?.scrollTo?.(0, 0));
}

test('a fresh data folder: every section and settings block opens in the light theme', async () => {
  await startOn(false);
  assertEqual(await exec(() => document.documentElement.dataset.theme), 'light', 'a new user starts light');
  await walk('fresh-light');
});

test('a fresh data folder: every section and settings block opens in the dark theme', async () => {
  await turnDark();
  await walk('fresh-dark');
  assertEqual(await exec(() => document.documentElement.dataset.theme), 'dark', 'still dark after the walk');
});

// The texts the sample data puts on each section.
const marksOf = (s) => ({
  home: s.today, timeline: s.today, calendar: s.today, tasks: s.folder, roadmaps: s.milestone, habits: s.habit, focus: s.focused,
  templates: s.template, notes: s.note, sketches: s.sketch,
});

test('a filled data folder: every section and settings block opens in the light theme, showing its data', async () => {
  await startOn(true);
  await walk('filled-light', marksOf(seeded));
});

test('a filled data folder: every section and settings block opens in the dark theme', async () => {
  assert(seeded, 'the data of the previous check');
  await turnDark();
  await walk('filled-dark', marksOf(seeded));
});
