import { shell } from "../shell";
import type { Instance } from "../state/types";

export function initialsOf(name: string): string {
  const parts = name.trim().split(/[\s_-]+/).filter(Boolean);
  const s = parts.slice(0, 2).map((p) => [...p][0]).join("").toUpperCase();
  return s || "?";
}

/** A stable hue for an identifier (FNV-1a over UTF-16 units, then a final mix). */
export function hueOf(id: string): number {
  let h = 2166136261 >>> 0;
  for (let i = 0; i < id.length; i++) {
    h ^= id.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  h = (h ^ (h >>> 13)) >>> 0;
  h = Math.imul(h, 1540483477) >>> 0;
  h = (h ^ (h >>> 15)) >>> 0;
  return h % 360;
}

export function avatarGradient(id: string): string {
  const hue = hueOf(id);
  return `linear-gradient(135deg, hsl(${hue}, 48%, 36%), hsl(${(hue + 40) % 360}, 52%, 20%))`;
}

export function avatarRadius(size: number): number {
  return Math.max(4, Math.round(size / 5.5));
}

export function instanceIconSrc(icon: string): string {
  return /^(data:|https?:|blob:|asset:)/.test(icon) ? icon : shell.convertFileSrc(icon);
}

export function InstanceAvatar({ instance, size, running }: { instance: Pick<Instance, "id" | "name" | "icon">; size: number; running?: boolean }) {
  const initials = initialsOf(instance.name ?? "");
  const fontSize = Math.round(size * ([...initials].length >= 2 ? 0.36 : 0.44));
  const radius = avatarRadius(size);
  const dot = size >= 30 ? 9 : 7;
  return (
    <span className="instance-avatar" data-testid="instance-avatar"
      style={{ width: size, height: size, borderRadius: radius, background: instance.icon ? undefined : avatarGradient(instance.id), fontSize }}>
      {instance.icon ? (
        <img src={instanceIconSrc(instance.icon)} alt="" style={{ width: "100%", height: "100%", objectFit: "cover", borderRadius: radius }} />
      ) : (
        <span>{initials}</span>
      )}
      {running && <span className="instance-avatar-dot" style={{ width: dot, height: dot }} />}
    </span>
  );
}
