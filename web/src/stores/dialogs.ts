// One prompt and one confirmation at a time; a new request replaces the shown one. The
// prompt's field lives here, so that each prompt opens with its own value and never
// shows, even for one frame, what was typed into the one before.

import { create } from "zustand";

export interface PromptRequest {
  title: string;
  placeholder?: string;
  initial?: string;
  confirm: string;
  onSubmit: (text: string) => void;
}

export interface ConfirmRequest {
  title: string;
  body: string;
  confirm: string;
  danger?: boolean;
  alternative?: { label: string; onSelect: () => void } | null;
  onConfirm: () => void;
}

interface PromptState {
  request: PromptRequest | null;
  text: string;
  ask: (r: PromptRequest) => void;
  setText: (text: string) => void;
  // Hands the trimmed text to the request and closes; an empty text does nothing.
  submit: () => void;
  close: () => void;
}

interface ConfirmState {
  request: ConfirmRequest | null;
  ask: (r: ConfirmRequest) => void;
  close: () => void;
}

export const usePrompt = create<PromptState>((set, get) => ({
  request: null,
  text: "",
  ask: (request) => set({ request, text: request.initial ?? "" }),
  setText: (text) => set({ text }),
  submit: () => {
    const { request, text } = get();
    const trimmed = text.trim();
    if (!request || !trimmed) return;
    set({ request: null, text: "" });
    request.onSubmit(trimmed);
  },
  close: () => set({ request: null, text: "" }),
}));

export const useConfirm = create<ConfirmState>((set) => ({
  request: null,
  ask: (request) => set({ request }),
  close: () => set({ request: null }),
}));
