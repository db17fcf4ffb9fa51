import { create } from "zustand";
import { drawsWindowControls, hostPlatform } from "../host/desktop";

// The system the host reports; until it answers, no window buttons are drawn.
export const usePlatform = create<{ platform: string | null }>(() => ({ platform: null }));

export function loadPlatform(): void {
  void hostPlatform().then((platform) => usePlatform.setState({ platform }));
}

export function useWindowControls(): string | null {
  const p = usePlatform((s) => s.platform);
  return p && drawsWindowControls(p) ? p : null;
}
