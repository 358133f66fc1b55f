// The phone with scoring control at every phone size, upright, with a single match on the board.

import { phoneSizeTests } from "./phone-sizes.mjs";

phoneSizeTests(false, "match");
