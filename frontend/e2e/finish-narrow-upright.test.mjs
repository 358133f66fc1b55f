// The finish panel on a phone held upright; see finish-narrow.mjs.

import { finishNarrowTests } from "./finish-narrow.mjs";

finishNarrowTests(false);
