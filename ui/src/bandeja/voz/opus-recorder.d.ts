// The part of the Opus recorder library this program uses.
declare module "opus-recorder" {
  interface AjustesRecorder {
    encoderPath?: string;
    numberOfChannels?: number;
    encoderSampleRate?: number;
    streamPages?: boolean;
  }
  export default class Recorder {
    constructor(ajustes?: AjustesRecorder);
    static isRecordingSupported(): boolean;
    readonly state: string;
    readonly audioContext: AudioContext | undefined;
    readonly sourceNode: AudioNode | undefined;
    start(): Promise<void>;
    stop(): Promise<void>;
    pause(flush?: boolean): Promise<void>;
    resume(): void;
    close(): Promise<void>;
    ondataavailable: (datos: Uint8Array) => void;
    onstop: () => void;
  }
}
