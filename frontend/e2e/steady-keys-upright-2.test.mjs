// A phone's entry keys stay in place held upright, second half of its sizes; see steady-keys.mjs.

import { steadyKeyTests } from "./steady-keys.mjs";

steadyKeyTests(false, 1);
