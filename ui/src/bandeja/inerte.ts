// React 18 does not know `inert`; an empty attribute on the element is what the browser needs.
export const inerte = (si: boolean): Record<string, string> => (si ? { inert: "" } : {});
