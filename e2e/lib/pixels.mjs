// The colour at a point of the page, from a driver screenshot.
import { readPng } from './png.mjs';
import { whilePainting } from './shots.mjs';

// The page as the driver's screenshot shows it, read at CSS pixels (the shot is in device
// pixels).
export async function screenshotPixels(browser) {
  const ratio = await browser.execute(() => window.devicePixelRatio);
  const image = readPng(Buffer.from(await whilePainting(browser, () => browser.takeScreenshot()), 'base64'));
  return { ratio, image, at: (x, y) => image.at(Math.round(x * ratio), Math.round(y * ratio)) };
}

export async function colourAt(browser, x, y) {
  return (await screenshotPixels(browser)).at(x, y);
}
