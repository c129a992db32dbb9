import type { ReactNode } from 'react';

interface IconProps {
  size?: number;
}

function Icon({ size, viewBox, children }: { size: number; viewBox: string; children: ReactNode }) {
  return (
    <svg width={size} height={size} viewBox={viewBox} fill="none" aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

export function PlusIcon({ size = 16 }: IconProps) {
  return (
    <Icon size={size} viewBox="0 0 16 16">
      <path d="M8 3.5v9M3.5 8h9" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </Icon>
  );
}

export function CloseIcon({ size = 12 }: IconProps) {
  return (
    <Icon size={size} viewBox="0 0 12 12">
      <path d="M2.5 2.5l7 7M9.5 2.5l-7 7" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
    </Icon>
  );
}

export function BackIcon({ size = 16 }: IconProps) {
  return (
    <Icon size={size} viewBox="0 0 16 16">
      <path
        d="M10.5 3.5L5.5 8l5 4.5"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </Icon>
  );
}

export function ForwardIcon({ size = 16 }: IconProps) {
  return (
    <Icon size={size} viewBox="0 0 16 16">
      <path
        d="M5.5 3.5L10.5 8l-5 4.5"
        stroke="currentColor"
        strokeWidth="1.5"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </Icon>
  );
}

export function ReloadIcon({ size = 16 }: IconProps) {
  return (
    <Icon size={size} viewBox="0 0 16 16">
      <path d="M13 8a5 5 0 1 1-1.46-3.54" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      <path d="M13 3v3.5H9.5" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" />
    </Icon>
  );
}

export function StopIcon({ size = 16 }: IconProps) {
  return (
    <Icon size={size} viewBox="0 0 16 16">
      <rect x="4.5" y="4.5" width="7" height="7" rx="0.5" fill="currentColor" stroke="none" />
    </Icon>
  );
}

export function HomeIcon({ size = 16 }: IconProps) {
  return (
    <Icon size={size} viewBox="0 0 16 16">
      <path
        d="M3 7.5 8 3.5l5 4v5.5a.5.5 0 0 1-.5.5H10v-3.5H6V13H3.5a.5.5 0 0 1-.5-.5V7.5z"
        stroke="currentColor"
        strokeWidth="1.3"
        strokeLinejoin="round"
      />
    </Icon>
  );
}

// Window button glyphs are fixed 10-pixel drawings.
function Glyph({ children }: { children: ReactNode }) {
  return (
    <svg width={10} height={10} viewBox="0 0 10 10" aria-hidden="true" focusable="false">
      {children}
    </svg>
  );
}

export function MinimizeGlyph() {
  return (
    <Glyph>
      <rect x="1" y="4.5" width="8" height="1" fill="currentColor" />
    </Glyph>
  );
}

export function MaximizeGlyph() {
  return (
    <Glyph>
      <rect x="1.5" y="1.5" width="7" height="7" fill="none" stroke="currentColor" strokeWidth="1" />
    </Glyph>
  );
}

export function CloseGlyph() {
  return (
    <Glyph>
      <path d="M1.5 1.5l7 7M8.5 1.5l-7 7" stroke="currentColor" strokeWidth="1.2" strokeLinecap="round" />
    </Glyph>
  );
}
