// The build label, shown in the header and as the short version in the About box.
export const ETIQUETA_VERSION = "ver. 0112260251";
