// A phone's entry keys stay in place turned sideways; see steady-keys.mjs.

import { steadyKeyTests } from "./steady-keys.mjs";

steadyKeyTests(true);
