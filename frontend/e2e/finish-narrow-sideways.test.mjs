// The finish panel on a phone held sideways; see finish-narrow.mjs.

import { finishNarrowTests } from "./finish-narrow.mjs";

finishNarrowTests(true);
