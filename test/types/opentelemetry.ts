// How a TypeScript program uses corvit/opentelemetry with the SDK's types.
// This file must type-check; each line marked @ts-expect-error is a misuse
// that must not.
import { detectResources, envDetector, type ResourceDetector } from '@opentelemetry/resources';
import { info } from 'corvit';
import { CorvitDetector, corvitDetector, resourceAttributes, type CorvitResourceAttributes } from 'corvit/opentelemetry';

export const detectors: ResourceDetector[] = [
  corvitDetector,
  new CorvitDetector({ techniques: { disable: ['PROCESSES'] } }),
  envDetector,
];

export async function detected(): Promise<string> {
  const resource = detectResources({ detectors });
  await resource.waitForAsyncAttributes?.();
  return JSON.stringify(resource.attributes);
}

export async function fromAnAnswer(): Promise<string> {
  const a: CorvitResourceAttributes = resourceAttributes(await info());
  const inner: string | undefined = a['corvit.layers'][0];
  const underKvm = a['corvit.chains'].some((c) => c.split('/').includes('kvm'));
  return `${a['cloud.provider'] ?? 'no cloud'} ${a['container.id'] ?? ''} ${inner ?? 'none'} ${underKvm}`;
}

export async function misuses(): Promise<void> {
  // @ts-expect-error: no such setting
  new CorvitDetector({ settings: ['FAST'] });
  const a = resourceAttributes(await info());
  // @ts-expect-error: an attribute that the detector never gives
  void a['cloud.region'];
  // @ts-expect-error: the layers are a list
  const one: string = a['corvit.layers'];
  void one;
}
