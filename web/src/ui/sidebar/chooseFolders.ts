// "Add folder…" and "Choose folders…": the folder dialog, or the page's own folder
// browser where the host has no dialog (a browser tab), then the add flow with whatever
// was chosen (nothing, one or several folders).

import { api } from "../../api/commands";
import { hostFeatures } from "../../host/features";
import { openFolderDialog } from "../../host/desktop";
import { addFoldersFlow } from "../../stores/addFolders";
import { toastError } from "../../stores/toasts";
import { browseFolders } from "../folderBrowserStore";

export async function pickFolders(title = "Add sample folders", multiple = true): Promise<string[]> {
  const features = await hostFeatures();
  if (features.nativeDialogs) return openFolderDialog();
  return browseFolders({ title, start: features.home, multiple });
}

export async function chooseFolders(): Promise<void> {
  try {
    await addFoldersFlow(await pickFolders());
  } catch (e) {
    toastError(e);
  }
}

// The folder renders and variations are saved in: the program's own dialog, or in a tab
// the page's folder browser, whose choice the program then checks and stores.
export async function pickSavedSoundsDir(): Promise<unknown> {
  const features = await hostFeatures();
  if (features.nativeDialogs) return api.pickSavedSoundsDir();
  const [path] = await browseFolders({
    title: "Choose where Brimloft Rururazer saves renders and variations",
    start: features.home,
    multiple: false,
  });
  return path ? api.pickSavedSoundsDir(path) : null;
}
