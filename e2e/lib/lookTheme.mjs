// The theme a look is measured in, put on the page directly. The shell puts its stored
// theme back when it reads its appearance settings again (a screen that saves does that),
// so the theme is set again until it holds over two frames.
import { waitFor } from './harness.mjs';

// Colours that ease from one theme to the other are measured once they have arrived.
export async function holdTheme(state, theme) {
  await waitFor(() => state.program.browser.executeAsync((t, done) => {
    document.documentElement.setAttribute('data-theme', t);
    requestAnimationFrame(() => requestAnimationFrame(() => done(document.documentElement.getAttribute('data-theme') === t)));
  }, theme), `the ${theme} theme holds`, 5000);
  await state.program.browser.executeAsync((done) => {
    const deadline = Date.now() + 1500;
    const check = () => {
      const easing = document.getAnimations().some((a) => a.playState === 'running' && Number.isFinite(a.effect?.getComputedTiming().endTime));
      if (!easing || Date.now() > deadline) requestAnimationFrame(() => done(true));
      else setTimeout(check, 30);
    };
    check();
  });
}
