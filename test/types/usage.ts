// How a TypeScript program uses corvit. This file must type-check; each line
// marked @ts-expect-error is a misuse that must not.
import { info, supported } from '../..';
import type {
  BrandId, BrandName, BrandType, Evidence, ExplainedResult, InfoOptions, InfoResult, Layer, SettingName, TechniqueName,
  TechniqueVotes,
} from '../..';

export async function plain(): Promise<string> {
  const r: InfoResult = await info();
  const verdict: boolean = r.isVM;
  const percent: number = r.percentage;
  const kind: BrandType = r.type;
  const first: TechniqueName | undefined = r.detectedTechniques[0];
  return `${verdict} ${r.brand} ${kind} ${r.conclusion} ${percent} ${first ?? ''}`;
}

// Scripts switch on the identifiers of the layers.
export async function layers(): Promise<string> {
  const r = await info();
  const inner: Layer | undefined = r.layers[0];
  const id: BrandId | undefined = inner?.id;
  const inDocker = r.layers.some((l) => l.id === 'docker');
  return `${id ?? 'none'} ${inDocker} ${r.layers.map((l) => `${l.brand} (${l.type})`).join(' in ')}`;
}

// Is KVM underneath, whatever cloud refines it?
export async function underneath(): Promise<boolean> {
  const r = await info();
  return r.layers.some((l) => l.chain.includes('kvm'));
}

// The evidence: what each detected technique read and saw.
export async function explained(): Promise<string> {
  const r: ExplainedResult = await info({ explain: true });
  const first: Evidence | undefined = r.evidence[0];
  const voted: BrandId[] = first ? first.brands.map((b) => b.id) : [];
  const vmid: TechniqueVotes['VMID'] = 'kvm';
  const support: TechniqueName[] = r.layers.flatMap((l) => l.techniques);
  return `${r.score}/${r.threshold} ${first?.source ?? ''} ${first?.seen ?? ''} ${voted} ${vmid} ${support}`;
}

export async function chosen(): Promise<boolean> {
  const cpuOnly = ['HYPERVISOR_BIT', 'VMID', 'CPU_BRAND'] as const;
  const settings: SettingName[] = ['MULTIPLE', 'DYNAMIC'];
  const options: InfoOptions = { settings, techniques: { only: cpuOnly, disable: ['VMID'] } };
  const r = await info(options);
  await info({ techniques: 'ALL' });
  await info({ techniques: 'DEFAULT', settings: ['HIGH_THRESHOLD', 'EXPERIMENTAL'] });
  await info({});
  // The brand may be compared with the known names, and is any text with MULTIPLE.
  const known: BrandName = 'QEMU+KVM';
  return r.brand === known || r.brand === 'VirtualBox or Docker' || r.detectedTechniques.includes('DISK');
}

export async function guarded(): Promise<string> {
  const ready: boolean = supported;
  return ready ? (await info()).conclusion : 'no native module';
}

export async function misuses(): Promise<void> {
  // @ts-expect-error: supported is read-only
  supported = false;
  // @ts-expect-error: names are case-sensitive
  await info({ settings: ['multiple'] });
  // @ts-expect-error: a technique is no setting
  await info({ settings: ['HYPERVISOR_BIT'] });
  // @ts-expect-error: settings is a list
  await info({ settings: 'MULTIPLE' });
  // @ts-expect-error: no such technique
  await info({ techniques: { only: ['HYPERVISOR'] } });
  // @ts-expect-error: the presets are "ALL" and "DEFAULT" only
  await info({ techniques: 'all' });
  // @ts-expect-error: no such option
  await info({ setting: ['MULTIPLE'] });
  const r = await info();
  // @ts-expect-error: isVM is a boolean
  const n: number = r.isVM;
  // @ts-expect-error: a detected technique is a technique name, not any text
  const s: SettingName = r.detectedTechniques[0];
  // @ts-expect-error: with MULTIPLE the brand can be several names, so it is not always a BrandName
  const b: BrandName = r.brand;
  // @ts-expect-error: info returns a Promise, not the result
  const direct: InfoResult = info();
  // @ts-expect-error: without explain the answer has no evidence
  const e: Evidence[] = r.evidence;
  // @ts-expect-error: VMID never votes for Docker
  const v: TechniqueVotes['VMID'] = 'docker';
  void n; void s; void b; void direct; void e; void v;
}
