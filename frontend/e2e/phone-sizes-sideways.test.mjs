// The phone with scoring control at every phone size, sideways.

import { phoneSizeTests } from "./phone-sizes.mjs";

phoneSizeTests(true);
