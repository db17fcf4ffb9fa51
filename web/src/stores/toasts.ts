// The toast stack: most failures and notices of the page show here.

import { create } from "zustand";
import { errorText } from "../api/errors";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  id: number;
  message: string;
  tone: "error" | "info";
  action?: ToastAction;
}

interface ToastState {
  toasts: Toast[];
  push: (message: string, options?: { tone?: "error" | "info"; action?: ToastAction }) => void;
  dismiss: (id: number) => void;
}

const SHOWN_MS = 4500;
const SHOWN_WITH_ACTION_MS = 10000;
let nextId = 1;

export const useToasts = create<ToastState>((set, get) => ({
  toasts: [],
  push: (message, options = {}) => {
    if (get().toasts.some((t) => t.message === message)) return;
    const toast: Toast = { id: nextId++, message, tone: options.tone ?? "error", action: options.action };
    set((s) => ({ toasts: [...s.toasts.slice(-3), toast] }));
    setTimeout(() => get().dismiss(toast.id), toast.action ? SHOWN_WITH_ACTION_MS : SHOWN_MS);
  },
  dismiss: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
}));

export function toast(message: string, tone: "error" | "info" = "error", action?: ToastAction): void {
  useToasts.getState().push(message, { tone, action });
}

// A failed command as a toast, with the view's own prefix when it has one.
export function toastError(error: unknown, prefix = ""): void {
  toast(prefix + errorText(error));
}

export function runToastAction(t: Toast): void {
  useToasts.getState().dismiss(t.id);
  t.action?.run();
}
