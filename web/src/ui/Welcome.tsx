import { Folder } from "lucide-react";
import { chooseFolders } from "./Sidebar";

// Shown while the library has no folders yet.
export function Welcome() {
  return (
    <div className="welcome">
      <h1>Point Brimloft Rururazer at your samples.</h1>
      <p>
        Brimloft Rururazer indexes folders where they already are. Nothing gets moved or copied, files are only renamed when you ask, and
        you can browse while it reads tempo, key and waveforms.
      </p>
      <div className="drop-box">
        <Folder size={22} />
        <span>Drop folders or drives here</span>
        <span>or</span>
        <button type="button" className="button" onClick={() => void chooseFolders()}>
          Choose folders…
        </button>
      </div>
    </div>
  );
}
