declare const __APP_VERSION__: string | undefined;

export function appTitle(version: string | undefined = typeof __APP_VERSION__ === 'string' ? __APP_VERSION__ : undefined): string {
  return version ? `ZevrinDB ${version}` : 'ZevrinDB';
}
