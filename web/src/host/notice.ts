// One sentence the whole page shows instead of its layout when it cannot go on: the
// program refused the page's token, the program has quit, or it is restarting.

import { create } from "zustand";

export const REFUSED_SENTENCE =
  "This page’s key is no longer valid (the program was started again, or the address was copied without it). Open the address the program printed: “Open this address in your browser: …”.";
export const QUIT_SENTENCE = "Brimloft Rururazer has quit. You can close this tab.";
export const RESTARTING_SENTENCE = "Brimloft Rururazer is restarting…";

interface NoticeState {
  text: string | null;
}

export const useHostNotice = create<NoticeState>(() => ({ text: null }));

export const hostNotice = {
  show: (text: string) => useHostNotice.setState({ text }),
  clear: () => useHostNotice.setState({ text: null }),
};
