// The phone with scoring control entering turns dart by dart at every phone size, sideways.

import { dartEntryTests } from "./phone-sizes.mjs";

dartEntryTests(true);
