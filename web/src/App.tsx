import { useEffect } from "react";
import { invoke } from "./host";
import { useAppInfo } from "./store";

export const PRODUCT_NAME = "Brimloft Rururazer";

export function App() {
  const version = useAppInfo((s) => s.version);
  const error = useAppInfo((s) => s.error);
  const set = useAppInfo((s) => s.set);

  useEffect(() => {
    invoke<string>("plugin:app|version")
      .then((v) => set({ version: v, error: null }))
      .catch((e: unknown) => set({ error: String(e) }));
  }, [set]);

  return (
    <main className="app">
      <h1>{PRODUCT_NAME}</h1>
      <p className="version" data-testid="version">
        {error ? error : version ? `Version ${version}` : "…"}
      </p>
    </main>
  );
}
