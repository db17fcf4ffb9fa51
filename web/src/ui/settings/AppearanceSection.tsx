// Settings › Appearance: theme, accent, interface size, the two fonts and tempo decimals.

import { useEffect, useState } from "react";
import { api } from "../../api/commands";
import { ACCENTS, accentPalette } from "../../appearance/palette";
import { MONO_FONTS, SANS_FONTS, type FontChoice } from "../../appearance/fonts";
import { UI_SCALES, usePrefs } from "../../stores/prefs";
import { Choice } from "../controls";
import type { FontList, InstalledFont } from "./fontPicker";
import { InstalledFontPicker } from "./InstalledFontPicker";
import { Row, Switch } from "./SettingsRows";

const MOD = "Ctrl";

function FontCards({ list, sample, value, onPick }: { list: FontChoice[]; sample: string; value: string; onPick: (key: string) => void }) {
  return (
    <div className="font-cards">
      {list.map((f) => (
        <button key={f.key} type="button" className={`font-card${value === f.key ? " on" : ""}`} aria-pressed={value === f.key} title={f.title} onClick={() => onPick(f.key)}>
          <span className="font-sample" style={{ fontFamily: f.stack }}>
            {sample}
          </span>
          <span className="font-name">{f.label}</span>
        </button>
      ))}
    </div>
  );
}

export function AppearanceSection() {
  const p = usePrefs();
  const [fonts, setFonts] = useState<FontList>(null);
  useEffect(() => {
    api.installedFonts().then(
      (list) => setFonts(list as unknown as InstalledFont[]),
      () => setFonts("error"),
    );
  }, []);
  return (
    <section>
      <h3>Appearance</h3>
      <Row label="Theme">
        <Choice
          label="Theme"
          value={p.theme}
          onChange={(theme) => p.set({ theme })}
          options={[
            { value: "system", label: "System" },
            { value: "dark", label: "Black dark" },
            { value: "light", label: "Paper light" },
          ]}
        />
      </Row>
      <Row label="Accent">
        <div className="swatches" role="radiogroup" aria-label="Accent color">
          {ACCENTS.map((a) => (
            <button key={a.key} type="button" role="radio" aria-checked={p.accent === a.key} title={a.label} aria-label={a.label} className="swatch" style={{ background: accentPalette(...a.brand)[400] }} onClick={() => p.set({ accent: a.key })} />
          ))}
        </div>
      </Row>
      <Row label="Interface size" hint={`Or ${MOD}+ and ${MOD}− anywhere.`}>
        <Choice small label="Interface size" value={p.uiScale} onChange={(uiScale) => p.set({ uiScale })} options={UI_SCALES.map((s) => ({ value: s, label: `${Math.round(s * 100)}%` }))} />
      </Row>
      <Row label="Interface font" hint="Names, labels and menus." block>
        <FontCards list={SANS_FONTS} sample="Aa" value={p.sansFont} onPick={(sansFont) => p.set({ sansFont })} />
        <InstalledFontPicker slot="Interface font" fonts={fonts} mono={false} fallback="Instrument Sans" chosen={p.sansInstalled} inUse={p.sansFont === "installed"} onPick={(f) => p.set({ sansFont: "installed", sansInstalled: f })} />
      </Row>
      <Row label="Numbers font" hint="Tempos, keys, times and file paths." block>
        <FontCards list={MONO_FONTS} sample="0:02.61" value={p.monoFont} onPick={(monoFont) => p.set({ monoFont })} />
        <InstalledFontPicker slot="Numbers font" fonts={fonts} mono fallback="Geist Mono" chosen={p.monoInstalled} inUse={p.monoFont === "installed"} onPick={(f) => p.set({ monoFont: "installed", monoInstalled: f })} />
      </Row>
      <Row label="Tempos with two decimals" hint="124.00 and 123.80 everywhere. Off, decimals show only when a tempo has them: 124, 123.8, 123.45.">
        <Switch label="Tempos with two decimals" pref="bpmFixed" />
      </Row>
    </section>
  );
}
