// What the host offers the page: a window of its own (native folder dialog, window
// buttons, file drags, zoom) or a browser tab (none of them: the page uses its own
// folder browser, offers downloads and scales itself), and whether this build can look
// for updates at all. Asked once; the home folder is where the page's folder browser
// starts.

import { create } from "zustand";
import { hostKind, invoke } from "./index";

export interface HostFeatures {
  nativeDialogs: boolean;
  windowControls: boolean;
  dragOut: boolean;
  zoom: boolean;
  updates: boolean;
  home: string | null;
}

function fallback(): HostFeatures {
  const desktop = hostKind() === "desktop";
  // A host that cannot say is taken to have updates: a check then says why it failed.
  return { nativeDialogs: desktop, windowControls: desktop, dragOut: desktop, zoom: desktop, updates: true, home: null };
}

export const useHostFeatures = create<{ features: HostFeatures | null }>(() => ({ features: null }));

let answer: Promise<HostFeatures> | null = null;

export function hostFeatures(): Promise<HostFeatures> {
  if (!answer) {
    answer = invoke<Partial<HostFeatures> | null>("plugin:app|host_features")
      .then((f) => ({ ...fallback(), ...(f ?? {}) }))
      .catch(() => fallback())
      .then((features) => {
        useHostFeatures.setState({ features });
        return features;
      });
  }
  return answer;
}

// For tests: ask again next time.
export function forgetHostFeatures(): void {
  answer = null;
  useHostFeatures.setState({ features: null });
}
