// The project's tempo, key and Sync, at the right of the title bar (smaller in the mini player).

import "../../styles/project.css";
import { DawBadge } from "./DawBadge";
import { ProjectKeyPicker } from "./ProjectKeyPicker";
import { SyncSwitch } from "./SyncSwitch";
import { TapButton } from "./TapButton";
import { TempoField } from "./TempoField";

export function ProjectControls({ mini = false }: { mini?: boolean }) {
  return (
    <div className={`project-controls${mini ? " mini" : ""}`} data-no-drag>
      <div className="tempo-box">
        <TempoField mini={mini} />
        <span className="tempo-unit">BPM</span>
        <DawBadge />
      </div>
      {!mini && <TapButton />}
      <ProjectKeyPicker mini={mini} />
      <SyncSwitch mini={mini} />
    </div>
  );
}
