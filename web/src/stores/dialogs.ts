// One prompt and one confirmation at a time; a new request replaces the shown one.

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
  ask: (r: PromptRequest) => void;
  close: () => void;
}

interface ConfirmState {
  request: ConfirmRequest | null;
  ask: (r: ConfirmRequest) => void;
  close: () => void;
}

export const usePrompt = create<PromptState>((set) => ({
  request: null,
  ask: (request) => set({ request }),
  close: () => set({ request: null }),
}));

export const useConfirm = create<ConfirmState>((set) => ({
  request: null,
  ask: (request) => set({ request }),
  close: () => set({ request: null }),
}));
