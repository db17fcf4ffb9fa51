import { afterEach, describe, expect, it, vi } from "vitest";
import { forgetHostFeatures, hostFeatures } from "../host/features";
import { QUIT_SENTENCE, useHostNotice } from "../host/notice";
import { useConfirm } from "../stores/dialogs";
import { installFakeHost } from "../test/fakeHost";
import { answerFolderBrowser, useFolderBrowser } from "./folderBrowserStore";
import { QUIT_TITLE, quitFromTab } from "./quitFromTab";
import { pickFolders } from "./sidebar/chooseFolders";

const tab = { nativeDialogs: false, windowControls: false, dragOut: false, zoom: false, home: "/home/me" };
const windowed = { nativeDialogs: true, windowControls: true, dragOut: true, zoom: true, home: "/home/me" };

afterEach(() => {
  forgetHostFeatures();
  useHostNotice.setState({ text: null });
});

describe("in a browser tab", () => {
  it("chooses folders in the page's folder browser, starting at home; a window uses its dialog", async () => {
    const host = installFakeHost({ "plugin:app|host_features": () => tab });
    const picked = pickFolders();
    await new Promise((r) => setTimeout(r, 0));
    expect(useFolderBrowser.getState().request?.start).toBe("/home/me");
    answerFolderBrowser(["/home/me/A", "/home/me/B"]);
    await expect(picked).resolves.toEqual(["/home/me/A", "/home/me/B"]);
    expect(host.names()).not.toContain("plugin:dialog|open");

    forgetHostFeatures();
    const win = installFakeHost({ "plugin:app|host_features": () => windowed, "plugin:dialog|open": () => ["/x"] });
    await expect(pickFolders()).resolves.toEqual(["/x"]);
    expect(win.names()).toContain("plugin:dialog|open");
  });

  it("takes a host that cannot say for what its transport is", async () => {
    installFakeHost({});
    await expect(hostFeatures()).resolves.toMatchObject({ nativeDialogs: false, windowControls: false, home: null });
  });

  it("asks before Close, and says the program has quit only once it stops answering", async () => {
    let running = true;
    const host = installFakeHost({
      "plugin:window|close": () => null,
      "plugin:app|version": () => {
        if (!running) throw "Failed to fetch";
        return "1.0.6";
      },
    });
    quitFromTab();
    const ask = useConfirm.getState().request!;
    expect(ask.title).toBe(QUIT_TITLE);
    expect(host.names()).not.toContain("plugin:window|close");
    ask.onConfirm();
    const versions = () => host.names().filter((n) => n === "plugin:app|version").length;
    await vi.waitFor(() => expect(versions()).toBeGreaterThanOrEqual(2), { timeout: 20000 });
    expect(host.names()).toContain("plugin:window|close");
    expect(useHostNotice.getState().text).toBeNull(); // still running (it may ask about takes)
    running = false;
    await vi.waitFor(() => expect(useHostNotice.getState().text).toBe(QUIT_SENTENCE), { timeout: 20000 });
  });
});
