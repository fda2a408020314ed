// Small inline drawings in the current text colour.

import type { SVGProps } from 'react';
import { PLATFORM } from './platform';

interface IconProps extends Omit<SVGProps<SVGSVGElement>, 'ref'> {
  size?: number;
}

function Svg({ size, children, ...rest }: IconProps & { size: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.4}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      {...rest}
    >
      {children}
    </svg>
  );
}

export function Logo({ size = 28, ...rest }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" role="img" aria-label="Morvalen" {...rest}>
      <defs>
        <linearGradient id="morv-logo-grad" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#7aa2f7" />
          <stop offset="0.5" stopColor="#9d86f9" />
          <stop offset="1" stopColor="#bb9af7" />
        </linearGradient>
      </defs>
      <rect x="1" y="1" width="30" height="30" rx="8" fill="url(#morv-logo-grad)" />
      <rect x="1.5" y="1.5" width="29" height="29" rx="7.5" fill="none" stroke="#ffffff" strokeOpacity="0.18" />
      <path
        d="M9 11l5 5-5 5"
        fill="none"
        stroke="#0b0e14"
        strokeWidth="2.6"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
      <rect x="16.5" y="19.5" width="7" height="2.6" rx="1.3" fill="#0b0e14" />
    </svg>
  );
}

export function MonitorIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Svg size={size} {...rest}>
      <rect x="1.5" y="2.5" width="13" height="9" rx="1.5" />
      <path d="M5.5 14h5M8 11.5V14" />
    </Svg>
  );
}

export function TerminalIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Svg size={size} {...rest}>
      <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" />
      <path d="M4.5 6.5l2 1.75-2 1.75M8.5 10.5h3" />
    </Svg>
  );
}

export function ServerIcon({ size = 14, ...rest }: IconProps) {
  return (
    <Svg size={size} {...rest}>
      <rect x="2" y="2" width="12" height="5" rx="1.2" />
      <rect x="2" y="9" width="12" height="5" rx="1.2" />
      <path d="M4.5 4.5h.01M4.5 11.5h.01" strokeWidth={2} />
    </Svg>
  );
}

export function WindowsIcon({ size = 14, ...rest }: IconProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="currentColor" aria-hidden="true" {...rest}>
      <path d="M1.5 3.2l5.3-.75v5.05H1.5zM7.6 2.35l6.9-.95v6.1H7.6zM1.5 8.5h5.3v5.05l-5.3-.75zM7.6 8.5h6.9v6.1l-6.9-.95z" />
    </svg>
  );
}

/** The kind icon of local entries: the Windows mark there, a terminal elsewhere. */
export function LocalIcon(props: IconProps) {
  return PLATFORM.localIcon === 'windows' ? <WindowsIcon {...props} /> : <TerminalIcon {...props} />;
}

export function GearIcon({ size = 13, ...rest }: IconProps) {
  return (
    <Svg size={size} {...rest}>
      <circle cx="8" cy="8" r="2.2" />
      <path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" />
    </Svg>
  );
}

export function ImageIcon({ size = 13, ...rest }: IconProps) {
  return (
    <Svg size={size} {...rest}>
      <rect x="1.5" y="2.5" width="13" height="11" rx="1.5" />
      <circle cx="5.5" cy="6" r="1.2" />
      <path d="M14 11l-3.5-3.5L4 13.5" />
    </Svg>
  );
}
