// The phone with scoring control at every phone size, sideways, with a fixture's doubles game on the board.

import { phoneSizeTests } from "./phone-sizes.mjs";

phoneSizeTests(true, "doubles");
