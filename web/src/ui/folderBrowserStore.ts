// The page's own folder browser, for hosts without a native folder dialog (a browser
// tab): one request at a time, answered with the ticked folders (empty when cancelled).

import { create } from "zustand";

export interface FolderBrowserRequest {
  title: string;
  start: string;
  multiple: boolean;
  resolve: (paths: string[]) => void;
}

interface FolderBrowserState {
  request: FolderBrowserRequest | null;
}

export const useFolderBrowser = create<FolderBrowserState>(() => ({ request: null }));

export function browseFolders(options: { title: string; start: string | null; multiple: boolean }): Promise<string[]> {
  return new Promise((resolve) => {
    useFolderBrowser.getState().request?.resolve([]);
    useFolderBrowser.setState({
      request: { title: options.title, start: options.start || "/", multiple: options.multiple, resolve },
    });
  });
}

export function answerFolderBrowser(paths: string[]): void {
  const request = useFolderBrowser.getState().request;
  useFolderBrowser.setState({ request: null });
  request?.resolve(paths);
}

// A typed or pasted path made plain: surrounding blanks and quotes gone, "~" for the
// home folder, no trailing "/" (except the root itself).
export function cleanPath(text: string, home: string | null): string {
  let p = text.trim();
  if (p.length >= 2 && ((p.startsWith('"') && p.endsWith('"')) || (p.startsWith("'") && p.endsWith("'")))) p = p.slice(1, -1).trim();
  if (p.startsWith("file://")) {
    try {
      p = decodeURIComponent(p.slice(7));
    } catch {
      p = p.slice(7);
    }
  }
  if (home && (p === "~" || p.startsWith("~/"))) p = home.replace(/\/+$/, "") + p.slice(1);
  p = p.replace(/\/{2,}/g, "/");
  while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  return p;
}

export function joinPath(folder: string, name: string): string {
  return folder === "/" ? `/${name}` : `${folder}/${name}`;
}

// The folder above, or null at the root.
export function parentPath(folder: string): string | null {
  if (folder === "/" || !folder.startsWith("/")) return null;
  const cut = folder.lastIndexOf("/");
  return cut <= 0 ? "/" : folder.slice(0, cut);
}
