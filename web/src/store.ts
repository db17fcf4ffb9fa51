import { create } from "zustand";

// What the first page shows: the version the backend reports, or why it could not.
interface AppInfo {
  version: string | null;
  error: string | null;
  set: (fields: Partial<Pick<AppInfo, "version" | "error">>) => void;
}

export const useAppInfo = create<AppInfo>((set) => ({
  version: null,
  error: null,
  set: (fields) => set(fields),
}));
