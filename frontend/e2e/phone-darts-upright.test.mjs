// The phone with scoring control entering turns dart by dart at every phone size, upright, and with its keyboard open.

import { dartEntryTests } from "./phone-sizes.mjs";

dartEntryTests(false);
