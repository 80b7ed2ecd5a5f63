// The parts of the look walk (lookTour.mjs), each with the data it starts the program on
// and its stops in order; each stop starts from wherever the one before left the window.
// A stop is [name, open(driver, state), options]: `open` reaches the screen as a person
// does and may answer findings of its own (lines).
// The stops of each part are in lookStops<Part>.mjs, the data in lookSeeds.mjs.
import path from 'node:path';
import { seedDays, seedLists, seedPlanning } from './lookSeeds.mjs';
import { planning } from './lookStopsPlanning.mjs';
import { days, miniWindow } from './lookStopsDays.mjs';
import { lists } from './lookStopsLists.mjs';
import { empty } from './lookStopsSettings.mjs';

export { LONG_TITLE } from './lookSeeds.mjs';

export const PARTS = {
  planning: { seed: seedPlanning, stops: planning },
  days: { seed: seedDays, stops: [...days, miniWindow], trayHost: true },
  lists: { seed: seedLists, stops: lists },
  settings: {
    seed: async (state) => {
      const { SyncServer } = await import('./syncServer.mjs');
      state.server = await new SyncServer().start();
      Object.assign(state.program.env, state.server.clientEnv());
      state.program.env.PLAVO_E2E_SAVE_PATH = path.join(state.program.home, 'look.pvbak');
      state.program.env.PLAVO_E2E_OPEN_PATH = path.join(state.program.home, 'look.pvbak');
    },
    stop: (state) => state.server?.stop(),
    stops: empty,
  },
};

