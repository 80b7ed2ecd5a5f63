// The look walk's lists part at 1280×800, in the dark theme: what a person would see
// wrong on each stop (cut text, rows wider than their menu, pop-ups outside the window,
// toggles that do not show their state, pictures that change colour, what covers what,
// the foot of every box that scrolls, faint placeholders, icons and checkboxes); focus
// rings, hovered text and axe-core's contrast, name and role findings are measured at
// 900×600 and 1440×900, as they do not change with the width between, and the shots to
// look at are taken there.
import { lookTour } from '../lib/lookTour.mjs';

lookTour(1280, 800, 'lists', 'dark');
