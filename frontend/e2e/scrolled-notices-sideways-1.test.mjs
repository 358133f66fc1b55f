// The score entry's notices on a scrolled phone held sideways, the first half of its sizes; see scrolled-notices.mjs.

import { scrolledNoticeTests } from "./scrolled-notices.mjs";

scrolledNoticeTests(true, 0);
