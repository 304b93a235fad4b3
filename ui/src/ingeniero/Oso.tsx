// The engineer's picture: a bear in a hard hat, drawn here so that it scales to any size and follows no theme.

export function OsoIngeniero({ tamano }: { readonly tamano: number }) {
  return (
    <svg
      className="oso-ingeniero"
      width={tamano}
      height={tamano}
      viewBox="0 0 64 64"
      role="img"
      aria-hidden="true"
      focusable="false"
    >
      <circle cx="32" cy="32" r="31" fill="#e8f3ec" />
      <circle cx="15" cy="24" r="7" fill="#8a5a3b" />
      <circle cx="49" cy="24" r="7" fill="#8a5a3b" />
      <circle cx="15" cy="24" r="3.5" fill="#c99b73" />
      <circle cx="49" cy="24" r="3.5" fill="#c99b73" />
      <ellipse cx="32" cy="37" rx="19" ry="17" fill="#a06a45" />
      <ellipse cx="32" cy="44" rx="9" ry="7" fill="#e3c29f" />
      <ellipse cx="32" cy="40.5" rx="3.2" ry="2.3" fill="#3b2619" />
      <path d="M29 46 q3 2.5 6 0" stroke="#3b2619" strokeWidth="1.6" fill="none" strokeLinecap="round" />
      <circle cx="25" cy="34" r="2.2" fill="#2a1b12" />
      <circle cx="39" cy="34" r="2.2" fill="#2a1b12" />
      <path d="M13 24 q19 -21 38 0 z" fill="#f2b705" />
      <rect x="10" y="22.5" width="44" height="4" rx="2" fill="#d99a00" />
      <rect x="30" y="9" width="4" height="14" rx="1.5" fill="#d99a00" />
    </svg>
  );
}
