// Close in a browser tab: it ends the program, so the page asks first; once the program
// has gone the tab says so instead of failing every call.

import { invoke } from "../host";
import { windowClose } from "../host/desktop";
import { hostNotice, QUIT_SENTENCE } from "../host/notice";
import { useConfirm } from "../stores/dialogs";
import { toastError } from "../stores/toasts";

export const QUIT_TITLE = "Quit Brimloft Rururazer?";

export function quitFromTab(): void {
  useConfirm.getState().ask({
    title: QUIT_TITLE,
    body: "The program stops; this tab stays open and can be closed afterwards.",
    confirm: "Quit",
    danger: false,
    onConfirm: () => {
      windowClose().then(waitForQuit, toastError);
    },
  });
}

// The program may keep running (it asks about unsaved takes first): only a program that
// stops answering has quit.
async function waitForQuit(): Promise<void> {
  for (let i = 0; i < 400; i++) {
    const answers = await invoke("plugin:app|version").then(
      () => true,
      () => false,
    );
    if (!answers) {
      hostNotice.show(QUIT_SENTENCE);
      return;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
}
