// The score entry's notices on a scrolled phone held upright, the first half of its sizes; see scrolled-notices.mjs.

import { scrolledNoticeTests } from "./scrolled-notices.mjs";

scrolledNoticeTests(false, 0);
