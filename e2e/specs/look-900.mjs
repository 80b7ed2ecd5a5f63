// Every screen and its main pop-ups at 900×600, light and dark, measured for what a
// person would see wrong: cut text, pop-ups outside the window, toggles that do not show
// their state, and axe-core's contrast, name and role findings.
import { lookTour } from '../lib/lookTour.mjs';

lookTour(900, 600);
