// Quitting with unsaved takes while they are set to go to the Trash on quit: the program
// asks the page, which asks the user.

import { api } from "../../api/commands";
import { useConfirm } from "../../stores/dialogs";
import { toastError } from "../../stores/toasts";
import { PRODUCT, unsavedTakesTitle } from "./texts";

export function askQuit(unsaved: number): void {
  const quit = (trashTakes: boolean) => api.quitApp(trashTakes).catch(toastError);
  useConfirm.getState().ask({
    title: unsavedTakesTitle(unsaved),
    body: `${PRODUCT} moves unsaved takes to the Trash when it quits, as set in Settings › Recording. Takes you saved or dragged out stay in Recordings.`,
    confirm: "Move to Trash and quit",
    danger: true,
    alternative: { label: "Keep them and quit", onSelect: () => void quit(false) },
    onConfirm: () => void quit(true),
  });
}
