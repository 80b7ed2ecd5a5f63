// Gives the X display in DISPLAY a keymap that holds the Russian letters, so that xdotool
// types them with keys already in the map, as a Russian keyboard does. Without them it lends
// a spare key to each letter, types it and takes the key back; on two busy cores the page
// read some keys only after they were taken back, and «Командировка» came in as
// «Комндировка». The letters replace the multimedia keys (XF86Launch…, XF86Mail…), which no
// check presses; the keys with no symbols stay free for xdotool's other letters.
//   node e2e/lib/keymap.mjs      (fails when the keymap cannot be read or loaded)
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const LETTERS = [
  'a', 'be', 've', 'ghe', 'de', 'ie', 'io', 'zhe', 'ze', 'i', 'shorti', 'ka', 'el', 'em', 'en', 'o', 'pe',
  'er', 'es', 'te', 'u', 'ef', 'ha', 'tse', 'che', 'sha', 'shcha', 'hardsign', 'yeru', 'softsign', 'e', 'yu', 'ya',
];

// The keymap `xkb` (xkbcomp's text form) with each Russian letter, small and capital, on
// a key of its own in the first group. Throws when too few keys can be given.
export function withRussianLetters(xkb) {
  const lines = xkb.split('\n');
  const symbolsAt = lines.findIndex((l) => l.startsWith('xkb_symbols'));
  const endAt = lines.findIndex((l, i) => i > symbolsAt && l.startsWith('};'));
  if (symbolsAt < 0 || endAt < 0) throw new Error('the keymap has no symbols section');
  // A key of the numbered range whose one symbol is a multimedia one, on one line; those
  // that put the machine to sleep or off are left, whatever a client might make of them.
  const spare = [];
  for (let i = symbolsAt; i < endAt; i += 1) {
    const m = lines[i].match(/^\s*key (<I\d+>) \{\s*\[\s*(XF86\w+)\s*\]\s*\};$/);
    if (m && !/Power|Sleep|Suspend|Hibernate|WakeUp|Standby/.test(m[2])) spare.push({ at: i, name: m[1] });
  }
  if (spare.length < LETTERS.length) throw new Error(`the keymap has ${spare.length} spare keys for ${LETTERS.length} letters`);
  const out = [...lines];
  LETTERS.forEach((letter, i) => {
    out[spare[i].at] = `    key ${spare[i].name} { type= "ALPHABETIC", symbols[Group1]= [ Cyrillic_${letter}, Cyrillic_${letter.toUpperCase()} ] };`;
  });
  return out.join('\n');
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const display = process.env.DISPLAY;
  if (!display) throw new Error('no DISPLAY');
  const current = execFileSync('xkbcomp', ['-xkb', display, '-'], { encoding: 'utf8' });
  execFileSync('xkbcomp', ['-w', '0', '-', display], { input: withRussianLetters(current), stdio: ['pipe', 'inherit', 'inherit'] });
}
