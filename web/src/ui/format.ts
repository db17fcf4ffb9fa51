// Small writing helpers shared by the views.

export const grouped = (n: number) => n.toLocaleString("en-US");

// A one-shot's length: below 1 s two decimals, below 60 s one, else m:ss.
export function lengthText(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds)) return "—";
  if (seconds < 1) return `${seconds.toFixed(2)} s`;
  if (seconds < 60) return `${seconds.toFixed(1)} s`;
  const whole = Math.round(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
