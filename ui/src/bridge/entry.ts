// The script the host injects at document start into the top frame of our origin, built
// as a bundle of its own (vite.config.ts). The host writes this launch's token and mode
// over the marks as it injects it, so the bundle is built unminified: the marks stay as
// written, and nothing is folded from their values.

import { installPageBridge } from './pageBridge';
import { installPageWindow } from './pageWindow';
import { AUTOMATION_MARK, AUTOMATION_ON, TOKEN_MARK } from './protocol';

const bridge = installPageBridge(window, { token: TOKEN_MARK, automation: AUTOMATION_MARK === AUTOMATION_ON });
if (bridge) installPageWindow(window, bridge.page.invoke);
