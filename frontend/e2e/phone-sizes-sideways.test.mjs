// The phone with scoring control at every phone size, sideways, with a single match on the board.

import { phoneSizeTests } from "./phone-sizes.mjs";

phoneSizeTests(true, "match");
