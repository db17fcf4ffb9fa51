// "Add folder…" and "Choose folders…": the folder dialog, then the add flow with
// whatever was chosen (nothing, one or several folders).

import { openFolderDialog } from "../../host/desktop";
import { addFoldersFlow } from "../../stores/addFolders";
import { toastError } from "../../stores/toasts";

export async function chooseFolders(): Promise<void> {
  try {
    await addFoldersFlow(await openFolderDialog());
  } catch (e) {
    toastError(e);
  }
}
