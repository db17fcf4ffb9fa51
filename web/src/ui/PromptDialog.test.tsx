import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";

vi.hoisted(() => {
  const g = globalThis as Record<string, unknown>;
  g.window ??= globalThis;
  g.navigator ??= { platform: "Linux" };
});
import { usePrompt } from "../stores/dialogs";
import { PromptForm } from "./PromptDialog";

// The value of the field as the shown prompt renders it from the store.
function shownValue(): string | undefined {
  const { request, text } = usePrompt.getState();
  if (!request) return undefined;
  return /<input[^>]*\bvalue="([^"]*)"/.exec(renderToString(<PromptForm request={request} text={text} />))?.[1];
}

describe("the prompt dialog", () => {
  it("opens each prompt with its own value, whatever was typed into the one before", () => {
    const created: string[] = [];
    const renamed: string[] = [];
    const p = usePrompt.getState;
    p().ask({ title: "New collection", placeholder: "e.g. Go-to kicks", confirm: "Create", onSubmit: (t) => created.push(t) });
    expect(shownValue()).toBe("");
    p().setText("  Go-to kicks ");
    expect(shownValue()).toBe("  Go-to kicks ");
    p().submit();
    expect(created).toEqual(["Go-to kicks"]);
    expect(p().request).toBeNull();

    p().ask({ title: "Rename collection", initial: "Go-to kicks", confirm: "Rename", onSubmit: (t) => renamed.push(t) });
    expect(shownValue()).toBe("Go-to kicks");
    p().setText("Kicks ");
    p().close();
    expect(renamed).toEqual([]);

    // A cancelled prompt leaves nothing behind for the next one either.
    p().ask({ title: "New collection", confirm: "Create", onSubmit: (t) => created.push(t) });
    expect(shownValue()).toBe("");
    p().submit();
    expect(created).toEqual(["Go-to kicks"]);
    expect(p().request?.title).toBe("New collection");
  });
});
