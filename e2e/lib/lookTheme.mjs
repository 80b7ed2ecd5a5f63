// The theme a look is measured in, put on the page directly. The shell puts its stored
// theme back when it reads its appearance settings again (a screen that saves does that),
// so the theme is set again until it holds over two frames.
import { waitFor } from './harness.mjs';

export function holdTheme(state, theme) {
  return waitFor(() => state.program.browser.executeAsync((t, done) => {
    document.documentElement.setAttribute('data-theme', t);
    requestAnimationFrame(() => requestAnimationFrame(() => done(document.documentElement.getAttribute('data-theme') === t)));
  }, theme), `the ${theme} theme holds`, 5000);
}
