// The look walk's lists part at 1440×900, in the light theme: what a person would see
// wrong on each stop (cut text, rows wider than their menu, pop-ups outside the window,
// toggles that do not show their state, pictures that change colour, what covers what,
// the foot of every box that scrolls, faint placeholders, icons and checkboxes, focus
// rings and hovered text, and axe-core's contrast, name and role findings).
import { lookTour } from '../lib/lookTour.mjs';

lookTour(1440, 900, 'lists', 'light');
