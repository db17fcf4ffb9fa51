import "@fontsource-variable/instrument-sans";
import "@fontsource-variable/inter";
import "@fontsource-variable/geist";
import "@fontsource-variable/ibm-plex-sans";
import "@fontsource-variable/dm-sans";
import "@fontsource-variable/manrope";
import "@fontsource-variable/atkinson-hyperlegible-next";
import "@fontsource/geist-mono/400.css";
import "@fontsource/geist-mono/500.css";
import "@fontsource-variable/jetbrains-mono";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
import "./styles/base.css";
import "./styles/layout.css";
import "./styles/overlays.css";
import "./styles/browse.css";
import "./styles/map.css";

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { applyAppearance } from "./appearance/apply";
import { usePrefs } from "./stores/prefs";
import { useProject } from "./stores/project";
import { installAutoTitles } from "./ui/autoTitle";
import { reloadMissingStylesheets } from "./stylesheets";

reloadMissingStylesheets();

// The stored records are read (synchronously) when the stores are made; the appearance
// applies before anything renders.
void useProject.getState();
applyAppearance(usePrefs.getState());
installAutoTitles();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
