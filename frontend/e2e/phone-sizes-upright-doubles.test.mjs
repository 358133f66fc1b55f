// The phone with scoring control at every phone size, upright, with a fixture's doubles game on the board.

import { phoneSizeTests } from "./phone-sizes.mjs";

phoneSizeTests(false, "doubles");
