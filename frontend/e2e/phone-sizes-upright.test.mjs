// The phone with scoring control at every phone size, upright.

import { phoneSizeTests } from "./phone-sizes.mjs";

phoneSizeTests(false);
