import { useEffect, useRef } from "react";
import { usePrompt, useConfirm, type PromptRequest } from "../stores/dialogs";
import { Dialog } from "./Dialog";

export function PromptDialog() {
  const request = usePrompt((s) => s.request);
  const text = usePrompt((s) => s.text);
  if (!request) return null;
  return <PromptForm request={request} text={text} />;
}

// The shown prompt with the store's text, the field focused and selected as it opens.
export function PromptForm({ request, text }: { request: PromptRequest; text: string }) {
  const { close, setText, submit } = usePrompt.getState();
  const input = useRef<HTMLInputElement | null>(null);
  useEffect(() => {
    requestAnimationFrame(() => {
      input.current?.focus();
      input.current?.select();
    });
  }, [request]);
  return (
    <Dialog title={request.title} width={380} onClose={close} onSubmit={submit}>
      <input ref={input} type="text" value={text} placeholder={request.placeholder} aria-label={request.title} onChange={(e) => setText(e.target.value)} />
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={close}>
          Cancel
        </button>
        <button type="submit" className="button primary" disabled={!text.trim()}>
          {request.confirm}
        </button>
      </div>
    </Dialog>
  );
}

export function ConfirmDialog() {
  const request = useConfirm((s) => s.request);
  const close = useConfirm((s) => s.close);
  const confirmRef = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    if (request) requestAnimationFrame(() => confirmRef.current?.focus());
  }, [request]);
  if (!request) return null;
  return (
    <Dialog title={request.title} width={400} alert onClose={close}>
      <p>{request.body}</p>
      <div className="dialog-buttons">
        <button type="button" className="button" onClick={close}>
          Cancel
        </button>
        {request.alternative && (
          <button
            type="button"
            className="button"
            onClick={() => {
              request.alternative!.onSelect();
              close();
            }}
          >
            {request.alternative.label}
          </button>
        )}
        <button
          ref={confirmRef}
          type="button"
          className={`button ${request.danger ? "danger" : "primary"}`}
          onClick={() => {
            request.onConfirm();
            close();
          }}
        >
          {request.confirm}
        </button>
      </div>
    </Dialog>
  );
}
