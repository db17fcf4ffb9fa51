import { camelotCode, camelotKeys, compatibleKeys, keyName, type Key } from "../music/keys";

const SIZE = 240;
const C = SIZE / 2;

function point(r: number, deg: number): [number, number] {
  const a = ((deg - 90) * Math.PI) / 180;
  return [C + r * Math.cos(a), C + r * Math.sin(a)];
}

function wedge(r0: number, r1: number, mid: number): string {
  const [a, b] = [mid - 15, mid + 15];
  const p = [point(r1, a), point(r1, b), point(r0, b), point(r0, a)];
  return `M${p[0]} A${r1} ${r1} 0 0 1 ${p[1]} L${p[2]} A${r0} ${r0} 0 0 0 ${p[3]} Z`;
}

interface Props {
  value: (Key & { compatible?: boolean }) | null;
  counts: number[] | null;
  onPick: (key: Key) => void;
}

// The Camelot wheel: majors outside, their relative minors inside, one wedge per key.
export function KeyWheel({ value, counts, onPick }: Props) {
  const fitting = value?.compatible ? compatibleKeys(value) : [];
  const rings: { key: Key; r0: number; r1: number; label: number; n: number }[] = [];
  for (let n = 1; n <= 12; n++) {
    const k = camelotKeys(n);
    rings.push({ key: k.major, r0: 84, r1: 116, label: 100, n }, { key: k.minor, r0: 52, r1: 84, label: 68, n });
  }
  return (
    <svg className="key-wheel" width={SIZE} height={SIZE} viewBox={`0 0 ${SIZE} ${SIZE}`} role="group" aria-label="Key">
      {rings.map(({ key, r0, r1, label, n }) => {
        const name = keyName(key.pc, key.mode);
        const code = camelotCode(key.pc, key.mode);
        const selected = value !== null && value.pc === key.pc && value.mode === key.mode;
        const fits = !selected && fitting.some((f) => f.pc === key.pc && f.mode === key.mode);
        const empty = counts !== null && counts.length === 24 && counts[key.pc * 2 + key.mode] === 0;
        const [x, y] = point(label, n * 30);
        return (
          <g
            key={code}
            role="button"
            tabIndex={0}
            aria-label={`${name} (${code})${selected ? ", selected" : ""}`}
            className={`wedge${selected ? " selected" : fits ? " fitting" : ""}${empty ? " empty" : ""}`}
            onClick={() => onPick(key)}
            onKeyDown={(e) => {
              if (e.key === "Enter" || e.key === " ") {
                e.preventDefault();
                onPick(key);
              }
            }}
          >
            <path d={wedge(r0, r1, n * 30)} />
            <text x={x} y={y} textAnchor="middle" dominantBaseline="central">
              {name}
            </text>
          </g>
        );
      })}
      <text className="wheel-centre" x={C} y={C - 6} textAnchor="middle">
        {value ? camelotCode(value.pc, value.mode) : "Any"}
      </text>
      <text className="wheel-caption" x={C} y={C + 12} textAnchor="middle">
        {value ? "Camelot" : "key"}
      </text>
    </svg>
  );
}
